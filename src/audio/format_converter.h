#pragma once
// Chain filters that change the sample layout: the format converter at both ends of a
// conversion chain, the interleaved reorder of the preview player and the frame chopper
// in front of the encoders.
#include "audio/audio_filter.h"
#include "audio/sample_converters.h"

namespace qv {

class TAudioformatConverter : public TAudioFilterBase
{
public:
  std::string ClassName() const override { return "TAudioformatConverter"; }
  bool Init(TAudioProcessor& processor) override;
  void Filter(void* sender) override;

private:
  TSampleConvertProc FConverter = nullptr;
};

class TInterleavedAudioReorder : public TAudioFilterBase
{
public:
  std::string ClassName() const override { return "TInterleavedAudioReorder"; }
  bool Init(TAudioProcessor& processor) override;
  void Filter(void* sender) override;
};

class TFrameChopper : public TAudioFilterBase
{
public:
  std::string ClassName() const override { return "TFrameChopper"; }
  std::vector<TParamProperty> ParamProperties() override { return {ParamInt("frame_size", Fframe_size)}; }
  bool Init(TAudioProcessor& processor) override;
  void Filter(void* sender) override;
  void Flush(void* sender) override;

  int frame_size() const { return Fframe_size; }
  void set_frame_size(int n) { Fframe_size = n; }

private:
  std::int32_t Fframe_size = 1536;
};

} // namespace qv
