#pragma once
// Stages of an audio chain and the chain that links them and pushes samples through.
#include "audio/audio_filter.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qv {

class TAudioProcessor
{
public:
  TAudioProcessor();
  virtual ~TAudioProcessor();
  TAudioProcessor(const TAudioProcessor&) = delete;
  TAudioProcessor& operator=(const TAudioProcessor&) = delete;

  std::string name;

  std::string filter_name() const;
  // Replaces the filter by a new one of the class registered under that name (none when
  // the name is unknown).
  void set_filter_name(std::string_view filter_name);

  TAudioIO& Audio_In() { return *audio_in_; }
  TAudioIO& Audio_Out() { return *audio_out_; }
  void set_Audio_In(const TAudioIO& src) { audio_in_->Assign(src); }
  void set_Audio_Out(const TAudioIO& src) { audio_out_->Assign(src); }
  TAudioFilterBase* filter() { return filter_.get(); }

  virtual bool out_defined_by_in() const { return false; }
  bool Init();
  virtual void Process(void* sender);
  virtual bool Set_Input(const TAudioIO* audio);
  virtual bool Set_Output(const TAudioIO* audio);

private:
  std::unique_ptr<TAudioFilterBase> filter_;
  std::unique_ptr<TAudioIO> audio_in_;
  std::unique_ptr<TAudioIO> audio_out_;
};

class TAudioProcessorChain
{
public:
  TAudioProcessorChain() = default;
  TAudioProcessorChain(const TAudioProcessorChain&) = delete;
  TAudioProcessorChain& operator=(const TAudioProcessorChain&) = delete;

  int Count() const { return static_cast<int>(stages_.size()); }
  TAudioProcessor& processor(int index) { return *stages_.at(static_cast<std::size_t>(index)); }
  TAudioProcessor& Add();
  void Clear();

  TAudioIO* in_pin() { return stages_.empty() ? nullptr : &stages_.front()->Audio_In(); }
  TAudioIO* out_pin() { return stages_.empty() ? nullptr : &stages_.back()->Audio_Out(); }

  // Links and initialises the stages front to back and stops at the first that fails;
  // true when every stage (or no stage) is ready.
  [[nodiscard]] bool Init();
  // Whether the last Init linked the whole chain.
  bool ready() const { return ready_; }

  // Feeds one block laid out as in_pin describes it. False when the chain is not ready:
  // the samples then stop in front of the stage that refused its formats.
  bool Submit(void* sender, const void* audio_data, unsigned n_samples);
  // Feeds one block held in separate channel planes (planar input formats).
  bool SubmitPlanes(void* sender, std::span<const void* const> planes, unsigned n_samples);
  void Flush(void* sender);

private:
  std::vector<std::unique_ptr<TAudioProcessor>> stages_;
  bool ready_ = false;
  bool first_refused_ = false;
};

} // namespace qv
