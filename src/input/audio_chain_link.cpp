/*
 * Carries decoded audio into a chain of filter stages and hands the results to a callback.
 * SetInput stores the source's rate and speaker mask, and Clear copies them into running values
 * that Append updates stage by stage. A rate set after Clear is therefore not inherited by new
 * stages until the next Clear. Init, Flush and the submit calls pass straight to the chain.
 */
#include "input/audio_chain_link.h"

#include "audio/audio_chain.h"

#include <cstdint>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace qv {

namespace {

// Interleaved formats map to the AD_PCM values and planar ones to AD_LINEAR; a format not listed
// becomes AD_RAWDATA.
AUDIO_DATA_FORMAT FormatOfSample(int fmt)
{
  switch (fmt) {
  case AV_SAMPLE_FMT_U8:
    return AD_PCM8U;
  case AV_SAMPLE_FMT_S16:
    return AD_PCM16LE;
  case AV_SAMPLE_FMT_S32:
    return AD_PCM32LE;
  case AV_SAMPLE_FMT_FLT:
    return AD_PCM32F;
  case AV_SAMPLE_FMT_DBL:
    return AD_PCM64F;
  case AV_SAMPLE_FMT_U8P:
    return AD_LINEAR08;
  case AV_SAMPLE_FMT_S16P:
    return AD_LINEAR16;
  case AV_SAMPLE_FMT_S32P:
    return AD_LINEAR32;
  case AV_SAMPLE_FMT_FLTP:
    return AD_LINEAR32F;
  case AV_SAMPLE_FMT_DBLP:
    return AD_LINEAR64F;
  default:
    return AD_RAWDATA;
  }
}

// The stage format codes of the project model's chain plan, in their order there.
AUDIO_DATA_FORMAT FormatOfCode(int code)
{
  // The position is the code: 0 gives AD_LINEAR32F and 2 gives AD_PCM16LE, so reordering changes
  // stored meanings. A negative code or 6 and above gives AD_RAWDATA.
  static const AUDIO_DATA_FORMAT map[] = {AD_LINEAR32F, AD_PCM8U,  AD_PCM16LE,
                                          AD_PCM32LE,   AD_PCM32F, AD_PCM64F};
  return code >= 0 && code < int(std::size(map)) ? map[code] : AD_RAWDATA;
}

} // namespace

TAudioChainLink::TAudioChainLink() : chain_(std::make_unique<TAudioProcessorChain>()) {}

// Defined here because the unique_ptr needs the complete chain type to delete it.
TAudioChainLink::~TAudioChainLink() = default;

void TAudioChainLink::Clear()
{
  chain_->Clear();
  rate_ = in_rate_;
  mask_ = in_mask_;
}

bool TAudioChainLink::Append(const std::string& filter, int out_code, int out_rate, std::uint32_t out_mask,
                             bool own_buffer, const std::vector<std::string>& params)
{
  TAudioProcessor& p = chain_->Add();
  p.name = filter;
  p.set_filter_name(filter);
  // The stage has already been added at this point, so a failed Append leaves it in the chain.
  if (!p.filter()) return false;
  if (out_rate) rate_ = out_rate;
  if (out_mask) mask_ = out_mask;
  p.Audio_Out().set_format(FormatOfCode(out_code));
  p.Audio_Out().sample_rate = rate_;
  p.Audio_Out().set_mask(mask_);
  p.Audio_Out().set_own_buffer(own_buffer);
  if (!params.empty()) p.filter()->SetParameters(params);
  return true;
}

void TAudioChainLink::SetInput(int sample_fmt, std::uint32_t mask, int rate)
{
  in_rate_ = rate;
  in_mask_ = mask;
  TAudioIO* in = chain_->in_pin();
  if (!in) return;
  in->set_format(FormatOfSample(sample_fmt));
  in->set_mask(mask);
  in->sample_rate = rate;
  in->set_own_buffer(false);
}

bool TAudioChainLink::Init()
{
  return chain_->Init();
}

void TAudioChainLink::Flush(void* sender)
{
  chain_->Flush(sender);
}

void TAudioChainLink::SetPost(std::function<void(void* sender, TAudioIO& io)> post)
{
  // Without an output pin the callback is dropped, not kept for later.
  if (TAudioIO* out = chain_->out_pin()) out->PostData = std::move(post);
}

bool TAudioChainLink::SubmitPlanes(void* sender, const std::uint8_t* const* planes, int channels,
                                   int n_samples)
{
  // Copies the plane pointers, not the samples; planes must hold at least channels entries.
  std::vector<const void*> p(planes, planes + channels);
  return chain_->SubmitPlanes(sender, p, unsigned(n_samples));
}

bool TAudioChainLink::Submit(void* sender, const void* data, int n_samples)
{
  return chain_->Submit(sender, data, unsigned(n_samples));
}

int AudioIoSampleCount(const TAudioIO& io)
{
  return io.sample_count();
}

int TAudioChainLink::Count() const
{
  return chain_->Count();
}

} // namespace qv
