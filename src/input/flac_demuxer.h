#pragma once
// Reader of native FLAC files: the stream marker, STREAMINFO and SEEKTABLE, then the audio as
// whole frames, each found from a frame header whose CRC-8 holds and ended where the frame's
// CRC-16 holds at the next header.
#include "input/own_formats.h"

#include <cstddef>
#include <cstdint>

namespace qv {

struct TFlacStreamInfo
{
  int min_block = 0, max_block = 0;
  int min_frame = 0, max_frame = 0; // bytes, 0 unknown
  int sample_rate = 0, channels = 0, bits = 0;
  std::int64_t total_samples = 0; // 0 unknown
};

// Reads the 34 bytes of a STREAMINFO block; false when they describe no playable stream.
bool ReadFlacStreamInfo(const std::uint8_t* d, std::size_t size, TFlacStreamInfo& si);

struct TFlacFrameHeader
{
  std::int64_t first_sample = 0;
  int block_size = 0;
  int header_size = 0; // bytes, CRC-8 included
  bool variable = false;
};

// The frame header at d against the stream's STREAMINFO: sync (fixed or variable block
// size), every code and the CRC-8 checked, the first sample number worked out.
bool ReadFlacFrameHeader(const std::uint8_t* d, std::size_t size, const TFlacStreamInfo& si,
                         TFlacFrameHeader& h);

// The CRC-16 of FLAC frames (generator 0x8005, no reflection), carried on from crc.
std::uint16_t FlacCrc16(std::uint16_t crc, const std::uint8_t* d, std::size_t size);

int FlacProbe(const AVProbeData* pd);
std::unique_ptr<IOwnDemuxer> CreateFlacDemuxer();
// Registers the reader ahead of FFmpeg's.
void RegisterFlacDemuxer();

} // namespace qv
