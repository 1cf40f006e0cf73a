/*
 * Implements the file, tone and sink helpers of the audio tests. A test generates sines, sends
 * them through a chain whose output has a sink attached, and measures the collected samples. The
 * sinks work by replacing the output's PostData handler and resetting its sample count after
 * taking the data.
 */
#include "audio/audio_test_support.h"

#include "common/test_folder.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>

namespace qv::test {

bool RunCommand(const std::string& command)
{
  return std::system(command.c_str()) == 0;
}

// A file that cannot be opened gives an empty vector, so callers check for emptiness.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const void* data, std::size_t size)
{
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string ScratchPath(const std::string& name)
{
  return (TestFolder() / name).string();
}

double ToneAmplitude(const float* samples, std::size_t n, double frequency, double sample_rate)
{
  const double w = 2.0 * std::numbers::pi * frequency / sample_rate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s0 = samples[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // Rounding can push the power of an absent tone slightly below zero, which would make the square
  // root NaN.
  return 2.0 * std::sqrt(std::max(power, 0.0)) / double(n);
}

std::vector<float> Sine(std::size_t n, double frequency, double sample_rate, double amplitude, double phase)
{
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(amplitude *
                              std::sin(2.0 * std::numbers::pi * frequency * double(i) / sample_rate + phase));
  return v;
}

// The handler keeps a pointer to this sink, so the sink must stay in place while the output can
// still post.
void TPlanarSink::Attach(TAudioIO& out)
{
  out.PostData = [this](void*, TAudioIO& src) {
    if (channels.size() < static_cast<std::size_t>(src.channel_count()))
      channels.resize(static_cast<std::size_t>(src.channel_count()));
    for (int c = 0; c < src.channel_count(); ++c) {
      const float* p = src.float_channel(c);
      channels[static_cast<std::size_t>(c)].insert(channels[static_cast<std::size_t>(c)].end(), p,
                                                   p + src.sample_count());
    }
    ++posts;
    block_sizes.push_back(src.sample_count());
    // Emptying the block keeps an owning output from appending to samples that were already
    // collected.
    src.set_sample_count(0);
  };
}

void TByteSink::Attach(TAudioIO& out)
{
  out.PostData = [this](void*, TAudioIO& src) {
    const std::uint8_t* p = src.interleaved_audio_data();
    bytes.insert(bytes.end(), p, p + src.sample_bytesize());
    src.set_sample_count(0);
  };
}

} // namespace qv::test
