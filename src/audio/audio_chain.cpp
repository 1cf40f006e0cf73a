/*
 * Runs audio through a row of stages, each an input pin, a filter and an output pin. A block
 * submitted to the first input goes to that stage's Process, which lets the filter work or passes
 * the block on, and the output's PostData hook submits it to the next input. The chain's Init
 * makes these links and settles the formats front to back, so it has to run again after a stage is
 * added. The PostData of the last output is left to the consumer.
 */
#include "audio/audio_chain.h"

#include "foundation/log.h"

#include <algorithm>

namespace qv {

TAudioProcessor::TAudioProcessor()
    : audio_in_(std::make_unique<TAudioIO>(this)), audio_out_(std::make_unique<TAudioIO>(this))
{
  audio_in_->PostData = [this](void* sender, TAudioIO&) { Process(sender); };
}

TAudioProcessor::~TAudioProcessor()
{
  audio_out_.reset();
  audio_in_.reset();
  filter_.reset();
}

std::string TAudioProcessor::filter_name() const
{
  return filter_ ? filter_->ClassName() : std::string();
}

// The new filter is not initialised here; Init has to run before samples are pushed through it.
void TAudioProcessor::set_filter_name(std::string_view filter_name)
{
  filter_.reset();
  filter_ = AudioFilterFactory().GetFilter(filter_name);
}

bool TAudioProcessor::Init()
{
  if (!audio_in_ || !audio_out_ || !filter_) return false;
  return filter_->Init(*this);
}

void TAudioProcessor::Process(void* sender)
{
  if (!filter_) return; // nothing to do the work: the samples stay where they are
  if (filter_->ByPass())
    audio_out_->Submit(sender, *audio_in_);
  else
    filter_->Filter(sender);
}

// A null pointer leaves the pin as it is and only yields false.
bool TAudioProcessor::Set_Input(const TAudioIO* audio)
{
  if (audio) audio_in_->Assign(*audio);
  return audio != nullptr;
}

bool TAudioProcessor::Set_Output(const TAudioIO* audio)
{
  if (audio) audio_out_->Assign(*audio);
  return audio != nullptr;
}

// The reference stays valid while more stages are added, because the vector holds pointers; Clear
// ends it.
TAudioProcessor& TAudioProcessorChain::Add()
{
  stages_.push_back(std::make_unique<TAudioProcessor>());
  ready_ = false;
  return *stages_.back();
}

void TAudioProcessorChain::Clear()
{
  stages_.clear();
  ready_ = false;
  first_refused_ = false;
}

bool TAudioProcessorChain::Init()
{
  ready_ = false;
  first_refused_ = false;
  // Links from an earlier Init go; the last output belongs to the consumer.
  for (std::size_t k = 0; k + 1 < stages_.size(); ++k)
    stages_[k]->Audio_Out().PostData = nullptr;
  for (std::size_t k = 0; k < stages_.size(); ++k) {
    TAudioProcessor& stage = *stages_[k];
    if (k > 0) {
      TAudioProcessor& prev = *stages_[k - 1];
      TAudioIO* in = &stage.Audio_In();
      // Captures the address of the next input pin, which growth of the vector does not move.
      prev.Audio_Out().PostData = [in](void* sender, TAudioIO& src) { in->Submit(sender, src); };
      in->set_own_buffer(false); // reads the previous output in place
      // Has to follow the previous stage's Init, since a filter may set its output's channel map
      // and rate there.
      in->Assign(prev.Audio_Out());
    }
    // If the second of three stages refuses, the first one's link is cut again and the third was
    // never linked.
    if (!stage.Init()) {
      if (!stage.filter())
        LogAddFmt(LK_ERROR, "Audio chain: stage %d has no filter \"%s\"",
                  {static_cast<int>(k + 1), stage.name});
      else
        LogAddFmt(LK_ERROR, "Audio chain: %s refuses %s at %d Hz to %s",
                  {stage.filter_name(), std::string(AudioFormatName(stage.Audio_In().format())),
                   stage.Audio_In().sample_rate, std::string(AudioFormatName(stage.Audio_Out().format()))});
      // Nothing may reach the consumer in a format it did not ask for: the samples stop
      // in front of the refusing stage.
      if (k > 0)
        stages_[k - 1]->Audio_Out().PostData = nullptr;
      else
        first_refused_ = true;
      return false;
    }
  }
  ready_ = true;
  return true;
}

bool TAudioProcessorChain::Submit(void* sender, const void* audio_data, unsigned n_samples)
{
  // When a later stage refused, the stages before it still receive the block although the result
  // is false.
  if (TAudioIO* in = in_pin(); in && !first_refused_)
    in->Submit_buffer(sender, audio_data, static_cast<int>(n_samples));
  return ready_;
}

bool TAudioProcessorChain::SubmitPlanes(void* sender, std::span<const void* const> planes, unsigned n_samples)
{
  if (TAudioIO* in = in_pin(); in && !first_refused_)
    in->Submit_planes(sender, planes, static_cast<int>(n_samples));
  return ready_;
}

void TAudioProcessorChain::Flush(void* sender)
{
  // Front to back, so that what an early filter still holds can pass through the later ones before
  // they are flushed.
  for (auto& stage : stages_)
    if (TAudioFilterBase* f = stage->filter(); f && !f->ByPass()) f->Flush(sender);
}

} // namespace qv
