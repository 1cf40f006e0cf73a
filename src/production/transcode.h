#pragma once
// The transcode loop of a title set: reads its source, decodes video and audio, runs the
// picture chain, encodes MPEG-2 video and DVD audio, and hands the packets to the DVD
// multiplexer that writes the title VOBs.
#include "production/av_converter.h"

#include <memory>
#include <vector>

namespace qv {

class TTranscodeStages : public IConversionStages
{
public:
  TTranscodeStages();
  ~TTranscodeStages() override;

  bool ReopenInputs(AvConverter& cnv, int ts, std::string& failedFile) override;
  bool OpenOutput(AvConverter& cnv, int ts, int pass, tmux_titleset& mux) override;
  int TranscodeTitle(AvConverter& cnv, int ts, int pass) override;
  std::int64_t GeneratedDuration(AvConverter& cnv, int ts) override;
  void CloseInputs(AvConverter& cnv) override;

  // Threads of the video encoder.
  int encoder_threads = 4;

private:
  struct TitleRun;
  std::vector<std::unique_ptr<TitleRun>> runs_;
  TitleRun& run(int ts);
};

} // namespace qv
