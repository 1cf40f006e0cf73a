#pragma once
// A replay of the video buffer a DVD player fills from a VOB, written apart from the
// multiplexer so that it judges its output: every pack's bytes come in at the program mux
// rate from the pack's SCR on, every picture leaves the buffer whole at its decoding time.
#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

struct VideoBufferReplay
{
  bool parsed = false;          // at least one video pack and one picture were found
  std::int64_t buffer_size = 0; // bytes, as the packs' P-STD fields declare it
  int pictures = 0;
  // Pictures whose last byte arrives after their decoding time, and by how much at most
  // (90 kHz ticks); bytes still missing at that time, at most.
  int late = 0;
  std::int64_t worst_lateness = 0;
  std::int64_t worst_missing = 0;
  // Moments where the buffer holds more than its size, and its highest occupancy.
  int overflows = 0;
  std::int64_t peak = 0;
  // Packs whose SCR lies past the decoding time of the picture their first video byte
  // belongs to.
  int packs_past_dts = 0;

  std::string Describe() const;
};

// Replays the packs of a VOB (or of a title set's VOBs read one after another). A change of
// VOB (its navigation packs' VOB number) or a clock going back starts a new time line.
VideoBufferReplay ReplayVideoBuffer(const std::vector<std::uint8_t>& packs);

// The bytes of the title set's VOB files (VTS_nn_1.VOB on), or of one file.
std::vector<std::uint8_t> ReadTitleVobs(const std::string& videoTs, int titleSet);

// Gives every pack the clock SCR x factor + ticks (90 kHz), as a remux made too late (ticks)
// or too fast (factor below 1) would.
void RetimePackClocks(std::vector<std::uint8_t>& packs, double factor, std::int64_t ticks);

} // namespace qv::test
