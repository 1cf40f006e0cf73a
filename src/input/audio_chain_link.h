#pragma once
// An output stream's audio chain as the media input drives it. Kept apart from the audio
// module's headers, whose names the project model also declares.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class TAudioIO;
class TAudioProcessorChain;

class TAudioChainLink
{
public:
  TAudioChainLink();
  ~TAudioChainLink();
  TAudioChainLink(const TAudioChainLink&) = delete;
  TAudioChainLink& operator=(const TAudioChainLink&) = delete;

  void Clear();
  // out_code: the project model's stage format code (ADC_*); rate and mask 0 keep what the
  // stage before delivers. False when no filter of that name exists.
  bool Append(const std::string& filter, int out_code, int out_rate, std::uint32_t out_mask, bool own_buffer,
              const std::vector<std::string>& params);
  // The decoder's sample format (AVSampleFormat, planar ones included), speaker mask and rate.
  void SetInput(int sample_fmt, std::uint32_t mask, int rate);
  bool Init();
  void Flush(void* sender);
  void SetPost(std::function<void(void* sender, TAudioIO& io)> post);
  // Feeds decoded planes (planar formats) or one interleaved block.
  bool SubmitPlanes(void* sender, const std::uint8_t* const* planes, int channels, int n_samples);
  bool Submit(void* sender, const void* data, int n_samples);
  TAudioProcessorChain* chain() const { return chain_.get(); }
  int Count() const;

private:
  std::unique_ptr<TAudioProcessorChain> chain_;
  int in_rate_ = 0;
  std::uint32_t in_mask_ = 0;
  int rate_ = 0;
  std::uint32_t mask_ = 0;
};

// Samples per channel of a block the chain hands on.
int AudioIoSampleCount(const TAudioIO& io);

} // namespace qv
