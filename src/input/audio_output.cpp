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

namespace {

// Builds the planned stages on the stream's chain. The input side is described from the
// decoded frame itself: decoders deliver planar samples in the order of the speaker mask.
class TChainBuilder : public IAudioChainBuilder
{
public:
  TChainBuilder(TAudioProcessorChain& chain, const TSourceAudioFormat& src) : chain_(chain), src_(src) {}
  void Clear() override
  {
    chain_.Clear();
    rate_ = src_.sample_rate;
    mask_ = std::uint32_t(src_.channel_mask);
  }
  // A stage's rate and mask of 0 keep what the stage before delivers.
  bool Append(const AudioStagePlan& s) override
  {
    TAudioProcessor& p = chain_.Add();
    p.name = s.filter;
    p.set_filter_name(s.filter);
    if (!p.filter()) return false;
    if (s.out_rate) rate_ = s.out_rate;
    if (s.out_mask) mask_ = s.out_mask;
    p.Audio_Out().set_format(s.out_format);
    p.Audio_Out().sample_rate = rate_;
    p.Audio_Out().set_mask(mask_);
    p.Audio_Out().set_own_buffer(s.own_buffer);
    if (!s.params.empty()) p.filter()->SetParameters(s.params);
    return true;
  }
  void SetInput(const AudioChainPlan& plan) override
  {
    TAudioIO* in = chain_.in_pin();
    if (!in) return;
    in->set_format(plan.in_format);
    in->set_mask(std::uint32_t(src_.channel_mask));
    in->sample_rate = src_.sample_rate;
    in->set_own_buffer(false);
  }
  bool Init() override { return chain_.Init(); }

private:
  TAudioProcessorChain& chain_;
  TSourceAudioFormat src_;
  int rate_ = 0;
  std::uint32_t mask_ = 0;
};

} // namespace

TSourceAudioFormat SourceAudioFormatOf(const AVFrame& frame, int stream_index, int codec_id)
{
  TSourceAudioFormat f;
  f.sample_rate = frame.sample_rate;
  f.channels = frame.ch_layout.nb_channels;
  f.sample_fmt = frame.format;
  f.channel_mask = frame.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame.ch_layout.u.mask
                                                                    : ChannelMaskForCount(f.channels);
  f.codec_id = codec_id;
  f.stream_index = stream_index;
  return f;
}

TAV_output_stream::TAV_output_stream(Collection* c) : Tbase_output_stream(c) {}

TAV_output_stream::~TAV_output_stream() = default;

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
    audio_processor_->Flush(this);
    LogAddFmt(LK_INFO, "Audio format changed in stream #%d: was \"%s\" -> now \"%s\"",
              {source.stream_index,
               AudioFormatText(current_sample_rate, current_channel_count, current_sample_type),
               AudioFormatText(source.sample_rate, source.channels, source.sample_fmt)});
  }
  audio_processor_ = std::make_unique<TAudioProcessorChain>();
  TChainBuilder builder(*audio_processor_, source);
  const bool ok = SetupAudioProcessor(
      *this, {source.sample_rate, source.channels, source.sample_fmt, source.codec_id}, builder);
  current_sample_rate = source.sample_rate;
  current_channel_count = source.channels;
  current_sample_type = source.sample_fmt;
  if (TAudioIO* out = audio_processor_->out_pin())
    out->PostData = [this](void* sender, TAudioIO& io) {
      if (PostAudioData) PostAudioData(sender, io);
    };
  return ok;
}

} // namespace qv
