// Times read from a project file: the file is the user's to edit, so each value is
// brought within what the title can hold before anything plans a conversion with it. A
// delay of days would otherwise make the conversion pad days of silence.
#include "app/project_files.h"
#include "foundation/log.h"
#include "project/chapters.h"
#include "project/dvd_project.h"
#include "project/files_duration.h"

#include <algorithm>
#include <string>

namespace qv {

namespace {

// Brings value within [low, high]; logs the key, the stored value and the one used.
bool Keep(int number, const char* key, std::int64_t& value, std::int64_t low, std::int64_t high)
{
  if (value >= low && value <= high) return false;
  const std::int64_t used = std::clamp(value, low, high);
  LogAddFmt(LK_WARNING, LocalisedText("Titleset %d: the stored %s %d is out of range; %s is used."),
            {number, std::string(key), value, std::to_string(used)});
  value = used;
  return true;
}

void BoundDurations(Tinput_titleset& ts, int number)
{
  for (int i = 0; i < ts.FileSet.Count(); ++i) {
    Tinput_file* f = ts.FileSet.Files(i);
    Keep(number, "duration_from_file", f->duration_from_file, 0, kLongestTitleUs);
    std::int64_t user = f->duration_from_user();
    if (Keep(number, "duration_from_user", user, 0, kLongestTitleUs)) f->Setduration_from_user(user);
  }
}

// A stream may start later or earlier than its file by at most the title's length: past
// that it would hold nothing of the title, or the conversion would fill the title with
// silence until the stream began.
void BoundDelays(Tinput_titleset& ts, int number, std::int64_t length)
{
  for (int i = 0; i < ts.FileSet.Count(); ++i) {
    Tinput_file* f = ts.FileSet.Files(i);
    for (int k = 0; k < f->base_stream_count(); ++k)
      if (TBase_stream* s = f->base_stream(k)) Keep(number, "delay", s->delay, -length, length);
  }
}

// Chapters start inside the title; one outside it is left out, but the first chapter stays
// (at the title's start) so that the title keeps a chapter.
void BoundChapters(Tinput_titleset& ts, int number, std::int64_t length)
{
  TChapter_collection& chapters = ts.Chapters;
  for (int i = chapters.Count() - 1; i >= 0; --i) {
    Tchapter* c = chapters.Chapter(i);
    const std::int64_t at = c->start_pts();
    if (at >= 0 && at < length) continue;
    if (chapters.Count() == 1) {
      std::int64_t first = at;
      Keep(number, "start_pts", first, 0, 0);
      c->Setstart_pts_direct(first);
      continue;
    }
    LogAddFmt(
        LK_WARNING,
        LocalisedText("Titleset %d: the chapter at %d lies outside the title (0 to %d) and is left out."),
        {number, at, length});
    chapters.Delete(i);
  }
  std::int64_t& period = chapters.Auto_add_period;
  if (period != kNoPts && (period <= 0 || period > kLongestTitleUs)) {
    LogAddFmt(LK_WARNING, LocalisedText("Titleset %d: the stored %s %d is out of range; %s is used."),
              {number, std::string("Auto_add_period"), period, LocalisedText("none")});
    period = kNoPts;
  }
}

} // namespace

void BoundStoredTimes(Tinput_titleset& ts, int number)
{
  BoundDurations(ts, number);
  // Without known durations the title may be as long as any. The delays are bounded by the
  // files' own lengths, the chapters by the title's, which the delays may lengthen.
  const auto bounded = [](std::int64_t total) {
    return total > 0 ? std::min(total, kLongestTitleUs) : kLongestTitleUs;
  };
  BoundDelays(ts, number, bounded(FilesDuration(ts.FileSet)));
  BoundChapters(ts, number, bounded(ts.FileSet.TotalDuration()));
}

bool HoldsNoFile(const Tinput_titleset& ts)
{
  for (int i = 0; i < ts.FileSet.Count(); ++i) {
    const Tinput_file* f = ts.FileSet.Files(i);
    if (!f->Active || f->av_file_type == AVF_SUBTITLE) continue;
    if (!f->file_name.empty()) return false;
    for (int e = 0; e < f->File_Cluster.Count(); ++e)
      if (!f->File_Cluster.Files(e)->GetFileName().empty()) return false;
  }
  return true;
}

} // namespace qv
