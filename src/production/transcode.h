#pragma once
// The transcode loop of a title set: reads its source, decodes video and audio, runs the
// picture chain, encodes MPEG-2 video and DVD audio, and hands the packets to the DVD
// multiplexer that writes the title VOBs.
#include "production/av_converter.h"

#include <cstdint>
#include <functional>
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
  void ReleaseInputs(AvConverter& cnv, int ts) override;

  // Threads of the video encoder; 0: by the picture settings of the title set's first source.
  int encoder_threads = 0;
  // The source (reading, decoding, the picture chain) runs on a thread of its own, ahead of
  // the encoders and the multiplexer; the output is the same byte for byte. The environment
  // variable QV_SERIAL_STAGES=1 keeps every stage on the calling thread.
  bool overlap_stages = true;

private:
  struct TitleRun;
  // One TranscodeTitle: the loop's state from packet to packet, and its steps.
  struct TitleLoop;
  // The loop's feeds: where its sound, its pictures and its sub-pictures go.
  struct AudioFeed;
  struct VideoFeed;
  struct SubtitleFeed;
  // Reads a file and decides its pictures, on the loop's thread or a thread of its own.
  struct SourceStage;
  // One OpenOutput, step by step.
  struct OutputOpening;
  std::vector<std::unique_ptr<TitleRun>> runs_;
  TitleRun& run(int ts);
};

} // namespace qv
