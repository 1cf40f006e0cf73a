/*
 * Gives an output stream its sound chain and rebuilds it when the rate, channel count or sample
 * format of the incoming audio changes. check_audio compares the source with the values recorded
 * last, flushes the old chain, and lets SetupAudioProcessor fill a new one through a
 * TAudioChainBuilder. The new chain's output pin then forwards blocks to PostAudioData.
 * init_conversion resets the recorded format but leaves the chain in place.
 */
#include "input/audio_output.h"

#include "audio/audio_chain.h"
#include "foundation/file_cluster.h"
#include "foundation/log.h"
#include "input/av_input_file.h"
#include "input/av_time_text.h"

#include <algorithm>
#include <climits>

namespace qv {

// ---------------------------------------------------------------------------------------------
// Output streams and their audio chains

TAudioChainBuilder::TAudioChainBuilder(TAudioProcessorChain& chain, int sample_rate,
                                       std::uint32_t channel_mask, Input input)
    : chain_(chain), srcRate_(sample_rate), srcMask_(channel_mask), input_(input)
{
}

// Has to run before the first Append: the running rate and mask start at 0 and take the source's
// values only here.
void TAudioChainBuilder::Clear()
{
  chain_.Clear();
  rate_ = srcRate_;
  mask_ = srcMask_;
}

bool TAudioChainBuilder::Append(const AudioStagePlan& s)
{
  TAudioProcessor& p = chain_.Add();
  p.name = s.filter;
  p.set_filter_name(s.filter);
  if (!p.filter()) return false;
  // With a 48000 Hz source, a stage asking for 44100 followed by one asking for 0 leaves both at
  // 44100.
  if (s.out_rate) rate_ = s.out_rate;
  if (s.out_mask) mask_ = s.out_mask;
  p.Audio_Out().set_format(s.out_format);
  p.Audio_Out().sample_rate = rate_;
  p.Audio_Out().set_mask(mask_);
  p.Audio_Out().set_own_buffer(s.own_buffer);
  if (!s.params.empty()) p.filter()->SetParameters(s.params);
  return true;
}

void TAudioChainBuilder::SetInput(const AudioChainPlan& plan)
{
  if (input_ != Input::Describe) return;
  TAudioIO* in = chain_.in_pin();
  if (!in) return;
  in->set_format(plan.in_format);
  in->set_mask(srcMask_);
  in->sample_rate = srcRate_;
  in->set_own_buffer(false);
}

bool TAudioChainBuilder::Init()
{
  // With LeftToUser this reports success without touching the chain.
  return input_ != Input::Describe || chain_.Init();
}

TSourceAudioFormat SourceAudioFormatOf(const AVFrame& frame, int stream_index, int codec_id)
{
  TSourceAudioFormat f;
  f.sample_rate = frame.sample_rate;
  f.channels = frame.ch_layout.nb_channels;
  f.sample_fmt = frame.format;
  // The mask member of the layout is meaningful only in native order; for other orders a mask is
  // derived from the channel count.
  f.channel_mask = frame.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame.ch_layout.u.mask
                                                                    : ChannelMaskForCount(f.channels);
  f.codec_id = codec_id;
  f.stream_index = stream_index;
  return f;
}

TAV_output_stream::TAV_output_stream(Collection* c) : Tbase_output_stream(c) {}

TAV_output_stream::~TAV_output_stream() = default;

// The stream keeps ownership. The result is null before the first check_audio, and a format change
// destroys the chain it points to.
TAudioProcessorChain* TAV_output_stream::audio_processor() const
{
  return audio_processor_.get();
}

void TAV_output_stream::init_conversion()
{
  encoder_opened = encoding_needed = false;
  submitted_frames = iframe_number = encoded_frames = 0;
  aud_sample_count = 0;
  out_next_pts = one_output_frame_duration = in_original_delay = gap_delta = 0;
  // A rate and channel count of 0 match no real source, so the next check_audio builds a new chain
  // even if one exists.
  current_sample_rate = current_channel_count = 0;
  current_sample_type = 1;
}

bool TAV_output_stream::Audioformat_changed(int sample_rate, int channel_count, int sample_type) const
{
  return sample_rate != current_sample_rate || channel_count != current_channel_count ||
         sample_type != current_sample_type;
}

bool TAV_output_stream::check_audio(const TSourceAudioFormat& source)
{
  if (audio_processor_ && !Audioformat_changed(source.sample_rate, source.channels, source.sample_fmt))
    return true;
  if (audio_processor_) {
    // Flushing comes first, while the old chain and its PostData still exist. The log line also
    // needs the old values, which are overwritten further down.
    audio_processor_->Flush(this);
    LogAddFmt(LK_INFO, "Audio format changed in stream #%d: was \"%s\" -> now \"%s\"",
              {source.stream_index,
               AudioFormatText(current_sample_rate, current_channel_count, current_sample_type),
               AudioFormatText(source.sample_rate, source.channels, source.sample_fmt)});
  }
  audio_processor_ = std::make_unique<TAudioProcessorChain>();
  TAudioChainBuilder builder(*audio_processor_, source.sample_rate, std::uint32_t(source.channel_mask));
  const bool ok = SetupAudioProcessor(
      *this, {source.sample_rate, source.channels, source.sample_fmt, source.codec_id}, builder);
  current_sample_rate = source.sample_rate;
  current_channel_count = source.channels;
  current_sample_type = source.sample_fmt;
  // The callback holds this, so the stream must stay at its address while the chain lives.
  // PostAudioData is looked up for each block, so it may be set or replaced after the chain is
  // built.
  if (TAudioIO* out = audio_processor_->out_pin())
    out->PostData = [this](void* sender, TAudioIO& io) {
      if (PostAudioData) PostAudioData(sender, io);
    };
  return ok;
}

} // namespace qv
