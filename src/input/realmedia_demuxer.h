#pragma once
// Reader of RealMedia files: header chunks, RealVideo frames rebuilt from their fragments
// with the slice table the rv decoders read, RealAudio sub-packets gathered into whole
// interleaving groups, and the INDX index for seeking and for picking up after damage.
#include "input/own_formats.h"

#include <cstdint>
#include <memory>

namespace qv {

// The variable-length numbers of RealVideo fragment headers, over a checked byte run:
// remaining is decreased by what is read.
std::uint32_t RmGetNum(const std::uint8_t* d, std::int64_t& remaining, std::size_t& pos);

// Puts the 38 SIPR nibble-block pairs of a complete group back in place.
void RmSiprReorder(std::uint8_t* group, std::size_t size, int block_nibbles);

int RmProbe(const AVProbeData* pd);
std::unique_ptr<IOwnDemuxer> CreateRealMediaDemuxer();
// Registers the reader ahead of FFmpeg's.
void RegisterRealMediaDemuxer();

} // namespace qv
