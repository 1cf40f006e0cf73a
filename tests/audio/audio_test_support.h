#pragma once
// Helpers shared by the audio tests: ffmpeg as an outside reference, tone measurement and
// a sink that collects what a chain delivers.
#include "audio/audio_chain.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

// Runs a shell command; true when it exits with status 0.
bool RunCommand(const std::string& command);
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const void* data, std::size_t size);
// A path in the test's own folder for generated media.
std::string ScratchPath(const std::string& name);

// Amplitude of a sine of the given frequency in the samples (Goertzel), 1.0 for a full-scale tone.
double ToneAmplitude(const float* samples, std::size_t n, double frequency, double sample_rate);

std::vector<float> Sine(std::size_t n, double frequency, double sample_rate, double amplitude,
                        double phase = 0.0);

// Collects every planar float block posted on a chain's output and empties it.
struct TPlanarSink
{
  std::vector<std::vector<float>> channels;
  int posts = 0;
  std::vector<int> block_sizes;

  void Attach(TAudioIO& out);
};

// Collects interleaved bytes posted on a chain's output.
struct TByteSink
{
  std::vector<std::uint8_t> bytes;
  void Attach(TAudioIO& out);
};

} // namespace qv::test
