/*
 * Keeps one run state per title set, made on first use, and carries it through the conversion.
 * Opening the inputs fills that state with the sources and their delays and opens the first
 * source; transcoding hands it to a loop object that does the work. Releasing a title set swaps in
 * a fresh state that keeps its produced duration.
 */
#include "production/transcode.h"

#include "foundation/log.h"
#include "production/transcode_loop.h"
#include "production/transcode_run.h"

#include <filesystem>

namespace qv {

TTranscodeStages::TTranscodeStages() = default;
TTranscodeStages::~TTranscodeStages() = default;

// ts must not be negative. Going from 1 slot to 4 for ts 3 leaves slots 1 and 2 null, so code that
// reads runs_ directly tests a slot first. References handed out survive the growth, as the slots
// hold pointers.
TTranscodeStages::TitleRun& TTranscodeStages::run(int ts)
{
  if (ts >= static_cast<int>(runs_.size())) runs_.resize(std::size_t(ts + 1));
  if (!runs_[std::size_t(ts)]) runs_[std::size_t(ts)] = std::make_unique<TitleRun>();
  return *runs_[std::size_t(ts)];
}

bool TTranscodeStages::ReopenInputs(AvConverter& cnv, int ts, std::string& failedFile)
{
  const auto& t = cnv.titlesets[std::size_t(ts)];
  TitleRun& r = run(ts);
  r.sources = t.sources.empty() ? std::vector<std::vector<std::string>>{t.files} : t.sources;
  r.delays.clear();
  for (std::size_t i = 0; i < r.sources.size(); ++i)
    r.delays.push_back(t.StreamDelays(i));
  // Looks for every file before the first source is opened, so a missing later part fails here,
  // named in failedFile.
  for (const auto& source : r.sources)
    for (const auto& f : source)
      if (!std::filesystem::exists(f)) {
        failedFile = f;
        return false;
      }
  for (const auto& a : t.audio)
    for (const auto& part : a.files)
      if (!std::filesystem::exists(part.file)) {
        failedFile = part.file;
        return false;
      }
  r.newReader(t.pal);
  // The check before the build lets its decoders go at once: only the build's own opening
  // reports the decoder threads.
  r.sourcePos = 0;
  if (r.sources.front().empty() ||
      !r.openSource(t, 0, 0, cnv.DecoderThreads(t.PictureSettings(0)), r.checked)) {
    if (!r.sources.front().empty() && r.source->without_video())
      LogAdd(LK_ERROR, "No decodable video stream found. Can't convert.");
    failedFile = r.sources.front().empty() ? t.name : r.sources.front().front();
    return false;
  }
  return true;
}

int TTranscodeStages::TranscodeTitle(AvConverter& cnv, int ts, int pass)
{
  TitleRun& r = run(ts);
  r.startReader(pass);
  TitleLoop loop(r, cnv, ts, pass, overlap_stages);
  return loop.Run();
}

std::int64_t TTranscodeStages::GeneratedDuration(AvConverter&, int ts)
{
  // Bypasses run(), so asking about an untouched title set gives 0 and creates no state.
  return ts < static_cast<int>(runs_.size()) && runs_[std::size_t(ts)] ? runs_[std::size_t(ts)]->generated_us
                                                                       : 0;
}

void TTranscodeStages::ReleaseInputs(AvConverter&, int ts)
{
  if (ts < 0 || ts >= static_cast<int>(runs_.size()) || !runs_[std::size_t(ts)]) return;
  runs_[std::size_t(ts)]->closeOutput();
  // Only the title set's produced duration outlives it.
  auto done = std::make_unique<TitleRun>();
  done->generated_us = runs_[std::size_t(ts)]->generated_us;
  done->checked = true;
  // The old run is destroyed here, after its output was closed and its duration copied.
  runs_[std::size_t(ts)] = std::move(done);
}

void TTranscodeStages::CloseInputs(AvConverter&)
{
  for (auto& r : runs_)
    if (r) {
      r->closeOutput();
      if (r->source) r->source->Close();
    }
}

} // namespace qv
