#pragma once
// Building an output stream's planned sound stages on an audio chain.
#include "project/stream_base.h"

#include <cstdint>

namespace qv {

class TAudioProcessorChain;

// Puts the planned stages on a chain, starting from the source's rate and speaker mask; a
// stage's rate and mask of 0 keep what the stage before delivers. The conversion describes
// the chain's input itself (decoders deliver planar samples in the order of the speaker mask)
// and initialises the chain here; a player that describes the input from its own decoder and
// adds stages after the plan asks for the stages only.
class TAudioChainBuilder : public IAudioChainBuilder
{
public:
  enum class Input
  {
    Describe,  // SetInput describes the input pin, Init initialises the chain
    LeftToUser // both are left to the chain's user
  };
  TAudioChainBuilder(TAudioProcessorChain& chain, int sample_rate, std::uint32_t channel_mask,
                     Input input = Input::Describe);

  void Clear() override;
  bool Append(const AudioStagePlan& stage) override;
  void SetInput(const AudioChainPlan& plan) override;
  bool Init() override;

private:
  TAudioProcessorChain& chain_;
  int srcRate_;
  std::uint32_t srcMask_;
  Input input_;
  int rate_ = 0;
  std::uint32_t mask_ = 0;
};

} // namespace qv
