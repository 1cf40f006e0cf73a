/*
 * Three filters that move samples from Fin_audio to Fout_audio and post the output to its
 * consumer: one converts the sample format, one copies channels into another order, one cuts the
 * stream into frames of fixed length. Init has to succeed before Filter runs, as it copies the
 * stream description and gives the output its own storage. Each Filter call takes all input
 * samples and sets the input count to 0.
 */
#include "audio/format_converter.h"

#include "audio/audio_chain.h"

#include <cstring>

namespace qv {

bool TAudioformatConverter::Init(TAudioProcessor& processor)
{
  TAudioFilterBase::Init(processor);
  FConverter = FindSampleConverter(Fin_audio->format(), Fout_audio->format(), AudioSimdLevel());
  // The output format must be chosen before Init. If no converter exists for the pair, the output
  // is left as it was.
  if (!FConverter) return false;
  Fout_audio->sample_rate = Fin_audio->sample_rate;
  Fout_audio->relation = Fin_audio->relation;
  Fout_audio->AssignChannelMap(*Fin_audio);
  // The size is set before ownership so that a first allocation already has the right length.
  Fout_audio->set_buffer_size(Fin_audio->buffer_size());
  Fout_audio->set_own_buffer(true);
  SetByPass(false);
  return true;
}

void TAudioformatConverter::Filter(void* sender)
{
  TAudioIO& in = *Fin_audio;
  TAudioIO& out = *Fout_audio;
  // New samples go behind those the consumer has left in the output, so room is needed for both.
  const int n = in.sample_count();
  if (out.own_buffer() && out.buffer_size() < n + out.sample_count())
    out.set_buffer_size(n + out.sample_count());
  if (n > 0 && FConverter) {
    const int count = std::min(in.channel_count(), out.channel_count());
    for (int c = 0; c < count; ++c) {
      const TAudioChannelBase& ic = in.channel(c);
      // Channels pair up by index, which works because Init copied the input's channel map.
      TAudioChannelBase& oc = out.channel(c);
      if (!ic.sample_buffer || !oc.sample_buffer) continue;
      FConverter(ic.sample_buffer, ic.sample_offset,
                 oc.sample_buffer + static_cast<std::ptrdiff_t>(out.sample_count()) * oc.sample_offset,
                 oc.sample_offset, n);
    }
  }
  out.set_sample_count(out.sample_count() + n);
  in.set_sample_count(0);
  out.Post(sender);
}

bool TInterleavedAudioReorder::Init(TAudioProcessor& processor)
{
  TAudioFilterBase::Init(processor);
  const AUDIO_DATA_FORMAT f = Fin_audio->format();
  if (f < AD_PCM8S || f > AD_PCM64F) return false;
  // A format change releases owned storage, so it comes before the buffer is set up.
  Fout_audio->set_format(f);
  Fout_audio->sample_rate = Fin_audio->sample_rate;
  Fout_audio->relation = Fin_audio->relation;
  Fout_audio->AssignChannelMap(*Fin_audio);
  Fout_audio->set_buffer_size(Fin_audio->buffer_size());
  Fout_audio->set_own_buffer(true);
  SetByPass(false);
  return true;
}

void TInterleavedAudioReorder::Filter(void* sender)
{
  TAudioIO& in = *Fin_audio;
  TAudioIO& out = *Fout_audio;
  const int n = in.sample_count();
  if (out.own_buffer() && out.buffer_size() < n) out.set_buffer_size(n);
  const int size = in.sample_size();
  for (int c = 0; c < in.channel_count(); ++c) {
    const TAudioChannelBase& ic = in.channel(c);
    // Looking up by position does the reordering: if the output lists the third input channel
    // second, its samples land in the second slot.
    TAudioChannelBase* oc = out.channel_def(ic.fdefinition);
    if (!oc || !ic.sample_buffer || !oc->sample_buffer) continue;
    const std::uint8_t* s = ic.sample_buffer;
    std::uint8_t* d = oc->sample_buffer;
    for (int i = 0; i < n; ++i, s += ic.sample_offset, d += oc->sample_offset)
      std::memcpy(d, s, static_cast<std::size_t>(size));
  }
  // The output is overwritten from its start on each call, so the count is set and not added to.
  out.set_sample_count(n);
  in.set_sample_count(0);
  out.Post(sender);
}

bool TFrameChopper::Init(TAudioProcessor& processor)
{
  TAudioFilterBase::Init(processor);
  // Filter copies unbroken runs per channel, which requires planar input.
  if (Fframe_size <= 0 || !Fin_audio->planar()) return false;
  Fout_audio->set_format(Fin_audio->format());
  Fout_audio->sample_rate = Fin_audio->sample_rate;
  Fout_audio->relation = Fin_audio->relation;
  Fout_audio->AssignChannelMap(*Fin_audio);
  Fout_audio->set_buffer_size(Fframe_size);
  Fout_audio->set_own_buffer(true);
  // Drops a partial frame left over from an earlier run.
  Fout_audio->set_sample_count(0);
  SetByPass(false);
  return true;
}

void TFrameChopper::Filter(void* sender)
{
  TAudioIO& in = *Fin_audio;
  TAudioIO& out = *Fout_audio;
  const int total = in.sample_count();
  const std::size_t size = static_cast<std::size_t>(in.sample_size());
  int a = 0;
  while (a < total) {
    // A consumer that left the last frame in place must not make us write past it.
    if (out.sample_count() >= Fframe_size) out.set_sample_count(0);
    // Takes what is left of the input or what the frame still lacks, whichever is less. With
    // frames of 1024 and 2500 samples, the runs are 1024, 1024 and 452; the last waits in the
    // output for the next call.
    const int b = std::min(total - a, Fframe_size - out.sample_count());
    for (int c = 0; c < in.channel_count(); ++c) {
      const TAudioChannelBase& ic = in.channel(c);
      TAudioChannelBase* oc = out.channel_def(ic.fdefinition);
      if (!oc || !ic.sample_buffer || !oc->sample_buffer) continue;
      std::memcpy(oc->sample_buffer + static_cast<std::size_t>(out.sample_count()) * size,
                  ic.sample_buffer + static_cast<std::size_t>(a) * size, static_cast<std::size_t>(b) * size);
    }
    out.set_sample_count(out.sample_count() + b);
    a += b;
    if (out.sample_count() == Fframe_size) out.Post(sender);
  }
  in.set_sample_count(0);
}

void TFrameChopper::Flush(void* sender)
{
  TAudioIO& out = *Fout_audio;
  const int k = out.sample_count();
  // A full frame was already posted by Filter, so only a partial one is padded: 452 samples get
  // 572 zero samples to reach 1024.
  if (k > 0 && k < Fframe_size) {
    out.FillSamples(Fframe_size - k);
    out.Post(sender);
  }
}

} // namespace qv
